// Image captchas: the key that travels in the "sessionCaptchaId" cookie, captcha ids and
// digit answers from OpenSSL's random source, and the PNG picture of the digits.
#pragma once

#include <string>
#include <string_view>

namespace login::captcha {

inline constexpr int kDigits = 6;
inline constexpr int kWidth = 240, kHeight = 80;

// 32 lower-case hex digits in groups of 8, 4, 4, 4 and 12 joined by "-".
std::string NewKey();
bool IsKey(std::string_view text);

// A new captcha id (20 random letters and digits).
std::string NewId();
// `count` random decimal digits.
std::string RandomDigits(int count);

// The digits drawn on a 240x80 picture, each skewed by up to 0.6 and shifted, with 8
// noise dots and a crossing line, as PNG bytes.
std::string DrawPng(std::string_view digits);

}  // namespace login::captcha
