// Writing a generated source file: to a temporary name beside it, renamed once complete, so
// that a build stopped half-way never leaves a truncated file that looks finished.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quimbel::content {

// Returns false with a one-line error naming the file.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                std::string& error);

}  // namespace quimbel::content
