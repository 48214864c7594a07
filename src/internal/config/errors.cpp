/*
 * Sentinel errors of the config package; each is one function-local static object returned by
 * reference, so every caller gets the same object.
 */
#include "internal/config/config.h"

namespace talvo::config {

const Error& ErrConfigFileNotFound() {
  static const Error err("config file not found");
  return err;
}

const Error& ErrNoProjectSelected() {
  static const Error err(
      "no project is currently selected, start from 'talvo iam project' and 'talvo config'");
  return err;
}

}  // namespace talvo::config
