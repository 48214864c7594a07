/*
 * Implements the version command. BuildInfo joins the stamped build time and commit with the
 * operating system and architecture chosen at compile time. WriteVersion prints them, and the
 * command's run function does that for this build.
 */
#include "commands/version/version.h"

#include "version_stamp.h"

namespace talvo::commands::version {

namespace {

// The first predefined platform macro that matches wins; a platform none of them names prints
// unknown.
constexpr std::string_view TargetOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unknown";
#endif
}

// Checked in order, with 64-bit x86 and ARM tested before their 32-bit forms; PowerPC is named
// only as little-endian 64-bit, and RISC-V only when 64-bit.
constexpr std::string_view TargetArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

void writeIfNonEmpty(std::ostream& out, std::string_view label, std::string_view value) {
  if (!value.empty()) out << label << ": " << value << '\n';
}

// The argument list is unused, since the command is declared with NoArgs.
Status writeVersionStr(cli::Command& cmd, const std::vector<std::string>&) {
  WriteVersion(cmd.Out(), BuildInfo());
  return Ok();
}

}  // namespace

Info BuildInfo() { return {TALVO_BUILD_TIME, TALVO_COMMIT, TargetOS(), TargetArch()}; }

void WriteVersion(std::ostream& out, const Info& info) {
  writeIfNonEmpty(out, "Build time", info.build_time);
  writeIfNonEmpty(out, "Commit", info.commit);
  // OS and architecture are always known; written unconditionally.
  out << "OS: " << info.os << '\n';
  out << "Architecture: " << info.arch << '\n';
}

std::unique_ptr<cli::Command> NewCommand() {
  return cli::New({
      .Use = "version",
      .Short = "Get version info",
      .Long = "Get version info",
      .Args = cli::NoArgs(),
      .Run = writeVersionStr,
  });
}

}  // namespace talvo::commands::version
