#include "services/command.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

  // As system() does: while the command runs, Ctrl-C and Ctrl-\ are for it
  // alone, and the program goes on to judge what the command left.
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (old_int.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
  if (old_quit.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t child;
  const bool started =
      posix_spawn(&child, interpreter.c_str(), nullptr, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  bool waited = started;
  while (started && waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      waited = false;
      break;
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (!waited) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
