// A throw-away certificate authority and a server certificate for the emulator's host names.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace talvo::emulator {

struct Certificates {
  std::string ca_pem;    // the authority's certificate, for clients to trust
  std::string cert_pem;  // the server certificate, signed by the authority
  std::string key_pem;   // the server's private key (kept in memory only)
};

// Makes a fresh authority (EC P-256) and a server certificate valid for the given DNS names and
// IP addresses (as subject alternative names), both valid from an hour ago for 30 days.
Result<Certificates> MakeCertificates(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses);

}  // namespace talvo::emulator
