// What the process's surroundings say: environment variables and the
// user's own folders, in UTF-8 on every system (on Windows the variables
// are read as UTF-16, never through the ANSI code page).
#pragma once

#include <optional>
#include <string>

namespace velto::util {

// The variable's value; nullopt when it is unset or empty.
std::optional<std::string> GetEnv(const char* name);

// Sets or removes a variable of this process (UTF-8 on every system).
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// The user's home folder: HOME, or the password database's entry when HOME
// is unset; on Windows the user's profile folder.
std::optional<std::string> HomeFolder();

// The home folder the system keeps for the user this process runs as,
// whatever HOME says: the password database's entry of the effective user;
// on Windows the user's profile folder.
std::optional<std::string> AccountHomeFolder();

// The system's own per-user folder for programs' data where it has one
// (Windows: the local application data folder); nullopt on Linux, where the
// XDG rule applies instead.
std::optional<std::string> AppDataFolder();

}  // namespace velto::util
