// The pages of a listing for the driver: one listing per open folder, made whole for the first
// page and sorted, each later page taken from it after its marker. A folder of n entries listed
// in k pages costs one listing (n name decryptions and size probes at most) and k look-ups of a
// marker, never k listings, as long as the listing stays within the budget of kept listings
// (listing/Kept.h); one dropped for room is made again from the next page. What changes
// between two pages shows in the next listing from the start, as with the driver's own
// directory buffers.
#include <memory>
#include <mutex>

#include "core/fs/VaultFsCore.h"

namespace tsn {

NTSTATUS VaultFsCore::ReadDirectoryPage(PVOID fileContext, PWSTR pattern, PWSTR marker,
                                        PVOID buffer, ULONG length, PULONG bytesTransferred) {
  auto* ctx = static_cast<OpenFileCtx*>(fileContext);
  OpenFileCtx::Pages& pages = ctx->pages;
  std::lock_guard<std::mutex> guard(pages.lock);
  Fsp::SortedListing* kept = pages.listing.Use();
  std::unique_ptr<Fsp::SortedListing> listing;  // one for this page alone: too large to keep
  if (marker == nullptr || marker[0] == 0 || kept == nullptr) {
    pages.listing.Drop();
    listing = std::make_unique<Fsp::SortedListing>();
    const NTSTATUS status = ReadDirectory(fileContext, buffer, 0, length, pattern,
                                          Fsp::SortedListing::Collect, listing.get());
    if (!NT_SUCCESS(status)) return status;  // no page of a listing that is not whole
    listing->Sort();
    kept = listing.get();
    pages.listing.Keep(listing);  // else `listing` serves this page alone
  }
  // Once the last page is out the listing goes: a folder handle held open keeps no copy.
  if (kept->Page(marker, buffer, length, bytesTransferred)) pages.listing.Drop();
  return STATUS_SUCCESS;
}

}  // namespace tsn
