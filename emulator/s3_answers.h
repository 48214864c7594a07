// The answers of the S3 side: its error codes with their statuses and usual messages, the error
// body, and small answers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/s3.h"

namespace talvo::emulator::s3 {

struct ErrorText {
  const char* code;
  int status;
  const char* message;
};

// The entry of an error code, or nullptr for a code the table does not know.
const ErrorText* FindError(std::string_view code);

// Elements an error body carries after Code and Message, in order.
using Fields = std::vector<std::pair<std::string, std::string>>;

// <Error><Code/><Message/>extra...<Resource/><RequestId/></Error>
std::string ErrorXml(std::string_view code, std::string_view message, const Fields& extra,
                     const std::string& resource, const std::string& request_id);

// A small answer with an XML body.
Reply XmlReply(int status, std::string body);
// An answer without a body.
Reply Empty(int status);

}  // namespace talvo::emulator::s3
