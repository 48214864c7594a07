// Runs a script under Debian's /usr/bin/python3 (whatever python3 comes first on PATH: the
// packages the tests rely on are Debian's) with files written beside it, and reads the JSON it
// prints: for tests that check our code against an implementation that is not ours.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace talvo::peers {

// The script's JSON answer; null, with why set, when python3 is missing or the script fails
// (hint names what to install then). The script finds each file of files by its name in its
// working folder.
inline nlohmann::json RunPython(const std::string& script,
                                const std::map<std::string, std::string>& files,
                                const std::string& hint, std::string& why) {
  if (!std::filesystem::exists("/usr/bin/python3")) {
    why = "/usr/bin/python3 is missing";
    return {};
  }
  static int runs = 0;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("talvo-python-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
  std::filesystem::create_directories(dir);
  for (const auto& [name, content] : files) {
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  std::ofstream(dir / "script.py") << script;
  const std::string cmd =
      "cd " + dir.string() + " && /usr/bin/python3 -I script.py > out.json 2> err.txt";
  const int rc = std::system(cmd.c_str());
  std::ifstream out(dir / "out.json");
  std::ifstream err(dir / "err.txt");
  const std::string err_text((std::istreambuf_iterator<char>(err)), {});
  nlohmann::json result;
  if (rc == 0) result = nlohmann::json::parse(out, nullptr, false);
  std::filesystem::remove_all(dir);
  if (rc != 0 || result.is_discarded()) {
    why = "the python3 script failed (" + hint + "): " + err_text;
    return {};
  }
  return result;
}

}  // namespace talvo::peers
