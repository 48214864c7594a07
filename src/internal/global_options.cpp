#include "internal/global_options.h"

#include <fmt/format.h>

#include <functional>

namespace talvo::internal {

Result<config::Config> GlobalOptions::LoadConfig() const {
  auto cfg = config::FromFile(Config);
  if (!cfg) {
    if (Is(cfg.error(), ErrNotExist())) {
      const Error& sentinel = config::ErrConfigFileNotFound();
      return Fail(
          Error(sentinel.Message() + ": " + cfg.error().Message(), {sentinel, cfg.error()}));
    }
    return Fail(cfg.error());
  }
  if (auto valid = cfg->Valid(); !valid) {
    return Fail(Wrap(fmt::format("invalid config at {}, consider logging in again", Config),
                     valid.error()));
  }
  return cfg;
}

Result<CurrentProfileResult> GlobalOptions::CurrentProfile() const {
  auto cfg = LoadConfig();
  if (!cfg) return Fail(cfg.error());
  auto profile = cfg->CurrentProfile();
  if (!profile) return Fail(Wrap("failed to get current profile", profile.error()));
  CurrentProfileResult result{*profile, std::nullopt};
  if (auto valid = profile->Valid(); !valid) result.error = valid.error();
  return result;
}

Status GlobalOptions::SetProfile(const std::string& name) const {
  auto cfg = LoadConfig();
  if (!cfg) return Fail(cfg.error());
  if (!cfg->Profiles.contains(name)) return Fail(fmt::format("{} not found", name));
  cfg->CurrentProfileName = name;
  if (auto s = cfg->ToFile(Config); !s) return Fail(Wrap("writing to file", s.error()));
  return Ok();
}

namespace {

// Loads the file, lets change edit the current profile and writes the file back.
Status UpdateCurrentProfile(const GlobalOptions& opts,
                            const std::function<void(config::Profile&)>& change) {
  auto cfg = opts.LoadConfig();
  if (!cfg) return Fail(cfg.error());
  auto profile = cfg->CurrentProfile();
  if (!profile) return Fail(Wrap("failed to get current profile", profile.error()));
  change(**profile);
  if (auto s = cfg->ToFile(opts.Config); !s) return Fail(Wrap("writing to file", s.error()));
  return Ok();
}

}  // namespace

Status GlobalOptions::SetOrganization(const std::string& organization) const {
  return UpdateCurrentProfile(*this, [&](config::Profile& p) { p.Organization = organization; });
}

Status GlobalOptions::SetProject(const std::string& project) const {
  return UpdateCurrentProfile(*this, [&](config::Profile& p) { p.Project = project; });
}

}  // namespace talvo::internal
