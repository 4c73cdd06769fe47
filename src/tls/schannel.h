// What tests may ask of the Schannel provider beyond the stream interface.
#pragma once

// Forgets the binding of secur32 and crypt32, so that a test can bind them again from scratch.
void ResetTlsBindingForTest();
