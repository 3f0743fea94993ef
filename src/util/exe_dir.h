// The running executable's folder and whether this user may write there:
// the two facts about the program's own folder that the working root's rule
// (util/working_root.h) asks for.
#pragma once

#include <string>

namespace velto::util {

// Folder of the running executable (symlinks resolved where the system has
// them: /proc/self/exe, GetModuleFileNameW); empty when unknown.
std::string ExeDir();

// True when this process may create files in the folder.
bool FolderWritable(const std::string& dir);

}  // namespace velto::util
