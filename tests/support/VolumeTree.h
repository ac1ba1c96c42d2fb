// A folder tree of this machine written into a file system inside a disk image, and a volume's
// tree read back out into a folder, for tests that build a Windows tree or check what an
// operation wrote (through the program's own file-system code; the checks with the outside tools
// read the same image).
#pragma once

#include <cstdint>
#include <string>

namespace dwtest {

// Writes every folder and file below `folder` into the file system at [offset, offset + length)
// of the image (folders made as needed, files replaced). False with the reason.
bool PushTree(const std::string& folder, const std::string& image, uint64_t offset, uint64_t length, std::string* why);
// Copies the whole tree of the file system at that range into `folder` (made). False with the reason.
bool PullTree(const std::string& image, uint64_t offset, uint64_t length, const std::string& folder, std::string* why);

}  // namespace dwtest
