#include "services/command.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/console.h"

extern char** environ;

namespace {

bool is_plain_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("._-/+,:@%", c) != nullptr;
}

}  // namespace

std::string shell_word(std::string_view name) {
  std::string word;
  if (!name.empty() && name[0] == '-') word = "./";
  word += name;
  bool plain = !word.empty();
  for (char c : word) plain = plain && is_plain_name_char(c);
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string posix_command_line(std::string_view line) {
  static constexpr std::string_view kNul = ">nul";
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!quoted && c == '\\' && i + 1 < line.size()) {  // an escaped character
      out += c;
      out += line[++i];
      continue;
    }
    if (c == '\'') quoted = !quoted;
    const bool word_start = i == 0 || line[i - 1] == ' ';
    const std::size_t after = i + kNul.size();
    if (!quoted && word_start && line.substr(i, kNul.size()) == kNul &&
        (after == line.size() || line[after] == ' ')) {
      out += ">/dev/null";
      i = after - 1;
      continue;
    }
    out += c;
  }
  return out;
}

std::string command_interpreter(char* const* env) {
  static constexpr std::string_view kName = "COMSPEC=";
  for (char* const* e = env; e && *e; ++e)
    if (std::string_view(*e).substr(0, kName.size()) == kName) return *e + kName.size();
  return "/bin/sh";
}

int run_command(std::string_view command_line) {
  if (command_line.empty() || command_line.size() > kMaxCommandLine) return -1;
  const std::string interpreter = command_interpreter(environ);
  std::string line = posix_command_line(command_line);
  flush_output();

  char dash_c[] = "-c";
  char* argv[] = {const_cast<char*>(interpreter.c_str()), dash_c, line.data(), nullptr};
  pid_t child;
  if (posix_spawn(&child, interpreter.c_str(), nullptr, nullptr, argv, environ) != 0)
    return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
