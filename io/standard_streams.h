// Standard input, output and error held open before anything else is opened. Started with
// one of them closed (`prog >&-`), a program's next file would take that descriptor, and its
// own messages would go into the file it writes: each closed one is opened on /dev/null.
#pragma once

namespace quimbel::io {

// First thing in main, before any file, thread or library is opened.
void hold_standard_streams();

}  // namespace quimbel::io
