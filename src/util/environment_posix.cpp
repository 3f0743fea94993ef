/*
 * Answers the environment queries on POSIX systems: variables go through getenv, setenv and
 * unsetenv, home folders come from HOME or the password database, and AppDataFolder always answers
 * nullopt.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "util/environment.h"

namespace velto::util {

std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset, as the header promises.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void UnsetEnv(const char* name) { ::unsetenv(name); }

namespace {

std::optional<std::string> PasswordHome(uid_t uid) {
  // sysconf may answer -1 when the system sets no limit; a 16384-byte buffer for the entry's
  // strings is then used instead.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A zero return with found still null means the uid has no entry; an entry with an empty pw_dir
  // counts as no folder too.
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> HomeFolder() {
  // HOME wins even when it differs from the database's entry, unlike AccountHomeFolder.
  if (auto home = GetEnv("HOME")) return home;
  // No HOME (a service, a stripped environment): the password database
  // still knows the user's folder.
  return PasswordHome(::getuid());
}

std::optional<std::string> AccountHomeFolder() { return PasswordHome(::geteuid()); }

std::optional<std::string> AppDataFolder() { return std::nullopt; }

}  // namespace velto::util
