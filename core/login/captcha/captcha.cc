/*
 * Makes the parts of an image captcha: the cookie key, the captcha id, the digits and the PNG that
 * shows them. RandomBytes supplies the randomness, directly for keys, ids and digits and through
 * Dice for the jitter of the drawing, and it throws when OpenSSL has none to give. Nothing is kept
 * between calls, so tying a key to an id and an answer is left to the caller.
 */
#include "core/login/captcha/captcha.h"

#include <cairo.h>
#include <openssl/rand.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "lib/crypto/hex.h"

namespace login::captcha {

namespace {

std::vector<unsigned char> RandomBytes(size_t n) {
  std::vector<unsigned char> out(n);
  if (RAND_bytes(out.data(), int(n)) != 1) throw std::runtime_error("random bytes unavailable");
  return out;
}

// A uniform value in [0, 1) from the random source.
class Dice {
 public:
  // Two bytes a draw. The count is only a buffer size and must be at least 1: when the buffer runs
  // out, Next fetches as many bytes again.
  explicit Dice(size_t draws) : bytes_(RandomBytes(draws * 2)) {}
  double Next() {
    if (at_ + 1 >= bytes_.size()) {
      bytes_ = RandomBytes(bytes_.size());
      at_ = 0;
    }
    // 16 bits over 65536 stay below 1: bytes 0x80 0x00 give 32768 / 65536 = 0.5.
    const unsigned v = unsigned(bytes_[at_]) << 8 | bytes_[at_ + 1];
    at_ += 2;
    return v / 65536.0;
  }
  double Between(double lo, double hi) { return lo + (hi - lo) * Next(); }

 private:
  std::vector<unsigned char> bytes_;
  size_t at_ = 0;
};

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string NewKey() {
  const auto bytes = RandomBytes(16);
  const std::string hex = crypto::HexLower(bytes.data(), bytes.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

bool IsKey(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (ch != '-') return false;
    } else if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string NewId() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  // Bytes at or above 248 would favour the first letters; they are drawn again.
  while (id.size() < 20) {
    for (unsigned char b : RandomBytes(24)) {
      if (b < 248 && id.size() < 20) id += kAlphabet[b % kAlphabet.size()];
    }
  }
  return id;
}

std::string RandomDigits(int count) {
  std::string digits;
  while (int(digits.size()) < count) {
    for (unsigned char b : RandomBytes(size_t(count))) {
      // 250 is 25 * 10, so each digit has 25 bytes leading to it; 250 to 255 would favour 0 to 5
      // and are dropped, and the outer loop draws again when too few remain.
      if (b < 250 && int(digits.size()) < count) digits += char('0' + b % 10);
    }
  }
  return digits;
}

std::string DrawPng(std::string_view digits) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  cairo_t* g = cr.get();
  Dice dice(64);
  cairo_set_source_rgb(g, 1, 1, 1);
  cairo_paint(g);

  cairo_select_font_face(g, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  // Six digits get 240 / 6 = 40 pixels each; the 1 avoids dividing by zero for an empty text.
  const double cell = double(kWidth) / double(digits.empty() ? 1 : digits.size());
  for (size_t i = 0; i < digits.size(); ++i) {
    cairo_save(g);
    cairo_set_font_size(g, dice.Between(40, 54));
    cairo_set_source_rgb(g, dice.Between(0, 0.5), dice.Between(0, 0.5), dice.Between(0, 0.6));
    const double x = cell * double(i) + dice.Between(4, cell * 0.3), y = dice.Between(52, 70);
    cairo_matrix_t skew;
    // Slant and offset in one matrix: the pen at (0, 0) lands on (x, y), and cairo_restore drops
    // the matrix before the next digit.
    cairo_matrix_init(&skew, 1, dice.Between(-0.15, 0.15), dice.Between(-0.6, 0.6), 1, x, y);
    cairo_transform(g, &skew);
    const char text[2] = {digits[i], '\0'};
    cairo_move_to(g, 0, 0);
    cairo_show_text(g, text);
    cairo_restore(g);
  }

  cairo_set_line_width(g, 2);
  cairo_set_source_rgb(g, dice.Between(0.2, 0.6), dice.Between(0.2, 0.6), dice.Between(0.2, 0.6));
  cairo_move_to(g, 0, dice.Between(15, 65));
  cairo_curve_to(g, kWidth / 3.0, dice.Between(0, 80), 2 * kWidth / 3.0, dice.Between(0, 80), kWidth,
                 dice.Between(15, 65));
  cairo_stroke(g);
  for (int i = 0; i < 8; ++i) {
    cairo_set_source_rgb(g, dice.Next(), dice.Next(), dice.Next());
    cairo_arc(g, dice.Between(0, kWidth), dice.Between(0, kHeight), dice.Between(1.5, 4), 0, 2 * M_PI);
    cairo_fill(g);
  }

  std::string png;
  cairo_surface_flush(surface.get());
  // Cairo returns an error object, not null, when a surface cannot be made, so that failure also
  // ends here.
  if (cairo_surface_write_to_png_stream(surface.get(), Append, &png) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("captcha picture could not be written");
  }
  return png;
}

}  // namespace login::captcha
