// S3 answers: every XML reader of the object-storage client, and the dates they carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/s3/xml.h"

using namespace talvo::s3::xml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
  (void)ParseError(text);
  (void)ParseListObjectsV2(text);
  (void)ParseListObjectVersions(text);
  (void)ParseListMultipartUploads(text);
  (void)ParseCreateMultipartUpload(text);
  (void)ParseCompleteMultipartUpload(text);
  (void)ParseCopyObject(text);
  (void)ParseDeleteObjects(text);
  (void)ParseIso8601(text);
  (void)ParseHttpDate(text);
  return 0;
}
