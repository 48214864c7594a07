// Whether a source entry of a folder transfer differs from the destination's entry of the same
// path and size, by modification time or by content (TreeCompare); the rules themselves, pure
// functions of their inputs, are declared in tree.h.
#pragma once

#include "platform/context.h"
#include "platform/error.h"
#include "platform/s3/client.h"
#include "platform/s3/transfer.h"
#include "platform/s3/tree.h"
#include "platform/s3/tree_listing.h"

namespace talvo::s3 {

// compare is kSizeAndTime or kChecksum. Looks up what the listings do not give: an object's
// stored modification time, or its stored checksum and a local file's content (its checksum
// computed as an upload with the options upload would compute it).
Result<bool> EntriesDiffer(const Client& client, const Context& ctx, const TreeRoot& source,
                           const TreeRoot& destination, TreeCompare compare, const TreeEntry& s,
                           const TreeEntry& d, const UploadOptions& upload);

}  // namespace talvo::s3
