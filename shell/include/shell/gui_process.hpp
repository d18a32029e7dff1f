#pragma once

namespace shell {

// A program of the Windows GUI subsystem has no console. Connects the C runtime's standard error
// stream to the handle the process inherited, when there is one, so that diagnostic lines reach a
// redirected stream byte for byte (no line-end translation); without one, writes are dropped
// quietly. Call first in the entry point, before anything is written. Win32 backend only.
void connect_standard_error();

}  // namespace shell
