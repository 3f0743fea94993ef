// The running executable's folder and whether this user may write there:
// the two facts about the program's own folder that the working root's rule
// (util/working_root.h) asks for.
#pragma once

#include <string>

namespace velto::util {

// Folder of the running executable, symlinks resolved; empty when unknown.
std::string ExeDir();

// True when this process may write into the folder (access W_OK).
bool FolderWritable(const std::string& dir);

}  // namespace velto::util
