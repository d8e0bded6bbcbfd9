/*
 * Checks how ui_image_make copies BGRA rows into a new image and links it at the head of an
 * owner's list. It also checks how unlinking, detaching and freeing keep that list and each
 * image's pointers consistent. The owner is only compared, so the address of an int stands in for
 * it. The fixture destructor frees whatever images a test leaves linked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gui/toolkit/Image.h"
#include "gui/toolkit/UiTypes.h"

namespace tsn {
namespace {

// The portable half of images needs an owner only as an identity.
class ToolkitImage : public ::testing::Test {
 protected:
  ~ToolkitImage() override {
    // Each image is unlinked before it is freed, so head_ never points at freed memory, and the
    // loop ends when the list is empty.
    while (head_ != nullptr) {
      ui_image* image = head_;
      ui_image_unlink(&head_, image);
      ui_image_free(image);
    }
  }
  ui_d2d* Owner() { return reinterpret_cast<ui_d2d*>(&ownerStorage_); }

  int ownerStorage_ = 0;
  ui_image* head_ = nullptr;
};

// Byte i is i*7+1 modulo 256, for example 1, 8, 15, so neighbouring bytes differ and a shifted or
// padded copy shows as a mismatch.
std::vector<uint8_t> Pixels(int stride, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(stride) * static_cast<size_t>(height));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// A stride of 11 is below width × 4 = 12 and is rejected. So are a zero width, a negative height,
// null pixels and a null owner, and none of these leaves anything linked.
TEST_F(ToolkitImage, StrideRules) {
  const auto source = Pixels(3 * 4 + 8, 2);
  EXPECT_EQ(ui_image_make(Owner(), &head_, source.data(), 3, 2, 3 * 4 - 1), nullptr);
  EXPECT_EQ(ui_image_make(Owner(), &head_, source.data(), 0, 2, 12), nullptr);
  EXPECT_EQ(ui_image_make(Owner(), &head_, source.data(), 3, -1, 12), nullptr);
  EXPECT_EQ(ui_image_make(Owner(), &head_, nullptr, 3, 2, 12), nullptr);
  EXPECT_EQ(ui_image_make(nullptr, &head_, source.data(), 3, 2, 12), nullptr);
  EXPECT_EQ(head_, nullptr);

  // Padded rows (stride width × 4 + 8) are packed.
  ui_image* padded = ui_image_make(Owner(), &head_, source.data(), 3, 2, 3 * 4 + 8);
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(ui_image_width(padded), 3);
  EXPECT_EQ(ui_image_height(padded), 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 12; ++x) {
      // Output row y starts at y*12, while source row y starts at y*20. This shows the 8 padding
      // bytes of each row are skipped.
      EXPECT_EQ(padded->pixels[y * 12 + x], source[static_cast<size_t>(y * 20 + x)]);
    }
  }
  // Exactly packed rows are taken as they are.
  ui_image* packed = ui_image_make(Owner(), &head_, source.data(), 5, 2, 20);
  ASSERT_NE(packed, nullptr);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(packed->pixels[i], source[i]);
  // The newest image is the head and links to the earlier one, so the list runs newest first.
  EXPECT_EQ(head_, packed);
  EXPECT_EQ(packed->next, padded);
  EXPECT_EQ(ui_image_width(nullptr), 0);
}

TEST_F(ToolkitImage, DetachedImagesHoldNoPointersAndFreeOnce) {
  const auto source = Pixels(8, 2);
  ui_image* a = ui_image_make(Owner(), &head_, source.data(), 2, 2, 8);
  ui_image* b = ui_image_make(Owner(), &head_, source.data(), 2, 2, 8);
  ui_image* c = ui_image_make(Owner(), &head_, source.data(), 2, 2, 8);
  // Unlinking b joins c directly to a.
  ui_image_unlink(&head_, b);  // the middle one
  EXPECT_EQ(head_, c);
  EXPECT_EQ(c->next, a);
  ui_image_free(b);

  // After this, the remaining images are expected to hold no owner, link, pixels or bitmap.
  ui_image_detach_all(&head_);  // the surface goes first
  EXPECT_EQ(head_, nullptr);
  for (ui_image* image : {a, c}) {
    EXPECT_EQ(image->owner, nullptr);
    EXPECT_EQ(image->next, nullptr);
    EXPECT_EQ(image->pixels, nullptr);
    EXPECT_EQ(image->bitmap, nullptr);
    // Freeing a detached image must release only its own block once, with nothing left to free
    // twice.
    ui_image_free(image);  // the holder's later destroy: one free of each block (ASan checks)
  }
}

}  // namespace
}  // namespace tsn
