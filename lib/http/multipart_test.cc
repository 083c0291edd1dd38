// Uploads of a body spooled to its temporary file are read where they lie: the parts'
// bounds are found wherever they fall against the scan's windows, and a file stays
// readable for as long as its form lives.
#include "lib/http/multipart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace http {
namespace {

std::string FilePart(const std::string& name, const std::string& content) {
  return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + name +
         ".bin\"\r\n\r\n" + content + "\r\n";
}

// A body held in a temporary file from its first byte.
std::unique_ptr<Body> Spooled(const std::string& text) {
  auto body = std::make_unique<Body>(1);
  body->Append(text);
  EXPECT_TRUE(body->spilled());
  return body;
}

std::string ReadStretch(const FormFile& f) {
  std::string out(f.size(), '\0');
  const FormFile::Stretch at = f.OnDisk();
  EXPECT_EQ(::pread(at.fd, out.data(), out.size(), static_cast<off_t>(at.offset)), static_cast<ssize_t>(out.size()));
  return out;
}

TEST(MultipartForm, SpooledUploadsAreReadInPlaceWhereverTheirBoundsFall) {
  // The scan looks 8 MiB past where it starts (the first file's content) at a time: the
  // delimiter ending the first file lies inside, across and after the end of that window.
  constexpr long kWindow = long{8} << 20;
  for (const long shift : {-40L, -5L, -3L, -1L, 0L, 1L, 2L, 7L}) {
    SCOPED_TRACE(shift);
    std::string a(static_cast<size_t>(kWindow + shift), 'a');
    a[0] = '<';
    a.back() = '>';
    const std::string b = "second\r\n-B\r\n";
    auto body = Spooled(FilePart("a", a) + FilePart("b", b) + "--B--\r\n");
    MultipartForm form = MultipartForm::Parse(*body, "B", 0);
    ASSERT_EQ(form.files.size(), 2u);
    const FormFile* fa = form.File("a");
    const FormFile* fb = form.File("b");
    ASSERT_FALSE(fa->in_memory());
    EXPECT_EQ(fa->size(), a.size());
    EXPECT_TRUE(fa->ReadAll() == a);
    EXPECT_EQ(fb->ReadAll(), b);
    EXPECT_EQ(ReadStretch(*fb), b);
  }
}

TEST(MultipartForm, ASpooledUploadOutlivesItsBodysFile) {
  auto body = Spooled(FilePart("f", "package bytes") + "--B--\r\n");
  MultipartForm form = MultipartForm::Parse(*body, "B", 0);
  body.reset();  // the body's temporary file is removed
  const FormFile* f = form.File("f");
  EXPECT_EQ(f->ReadAll(), "package bytes");
  EXPECT_EQ(ReadStretch(*f), "package bytes");
}

}  // namespace
}  // namespace http
