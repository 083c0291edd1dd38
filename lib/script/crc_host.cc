// The global "crc": checksum16, checksum32, checksum64 (data, poly) and checksumModbus (data).
#include <cmath>

#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/script/buffer_bytes.h"
#include "lib/script/host_objects.h"
#include "lib/script/instance.h"
#include "lib/script/text_form.h"

namespace script {

namespace crc_detail {

// The argument as the text forms write it: a missing, undefined or null one as <nil>.
std::string HostFormText(JSContextRef ctx, JSValueRef v) {
  if (v == nullptr || JSValueIsUndefined(ctx, v) || JSValueIsNull(ctx, v)) return "<nil>";
  JSValueRef exception = nullptr;
  // JSON is tried first; a value without a JSON form, or one whose JSON cannot be parsed or
  // written as text, falls through to the plain conversion below.
  if (auto text = jsc::ToJson(ctx, v, &exception)) {
    try {
      return TextForm(json::Parse(*text));
    } catch (const std::exception&) {
    }
  }
  return jsc::ToText(ctx, v);
}

// A script number as 64 bits: signed values as their two's complement, values from 2^63
// below 2^64 as unsigned, others modulo 2^64; a text that is no number counts as 0.
uint64_t PolyBits(JSContextRef ctx, JSValueRef v) {
  double d = std::trunc(JSValueToNumber(ctx, v, nullptr));
  // NaN, which a non-numeric text converts to, and the infinities stop here, since no integer cast
  // is defined for them.
  if (!std::isfinite(d)) return 0;
  constexpr double k63 = 9223372036854775808.0;
  constexpr double k64 = 18446744073709551616.0;
  // Going through int64_t keeps negative values defined: -1 becomes 0xFFFFFFFFFFFFFFFF, whereas
  // casting a negative double straight to unsigned is undefined.
  if (d >= -k63 && d < k63) return static_cast<uint64_t>(static_cast<int64_t>(d));
  if (d >= k63 && d < k64) return static_cast<uint64_t>(d);
  double m = std::fmod(d, k64);
  // fmod keeps the sign of its first operand, so a negative remainder is lifted into range: -(2^64
  // + 4096) leaves -4096, which becomes 2^64 - 4096.
  if (m < 0) m += k64;
  return m >= k63 ? static_cast<uint64_t>(m) : static_cast<uint64_t>(static_cast<int64_t>(m));
}

// The argument checks in their order; the first that fails aborts the script.
std::optional<std::span<const uint8_t>> CheckedBytes(JSContextRef ctx, size_t argc, const JSValueRef argv[],
                                                     bool needs_poly, JSValueRef* exception) {
  // Each failure hands the exception slot to Abort and returns nullopt, on which the callers
  // return undefined. The data argument is judged before the polynomial, so a call with both wrong
  // reports the data.
  Instance* vm = Instance::From(ctx);
  JSValueRef data = argc > 0 ? argv[0] : nullptr;
  if (!IsBuffer(ctx, data)) {
    vm->Abort(ctx, format::Sprintf("data 参数不是有效的 Buffer 对象, %+v", HostFormText(ctx, data)), exception);
    return std::nullopt;
  }
  if (needs_poly && !IsValid(ctx, argc > 1 ? argv[1] : nullptr)) {
    vm->Abort(ctx, "无效的二项式", exception);
    return std::nullopt;
  }
  try {
    // IsBuffer only saw that a "buffer" property exists; its type and the offset and length are
    // checked here, and the error's own text becomes the abort message.
    return BufferToBytes(ctx, data);
  } catch (const errors::ResponseError& e) {
    vm->Abort(ctx, e.Text(), exception);
    return std::nullopt;
  }
}

// Shared body of the three functions that take a polynomial. The member pointer selects the
// calculator held by the Instance, whose table cache is thus reused by later calls with the same
// polynomial.
template <class Crc, class T>
JSValueRef Checksum(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception,
                    Crc& (Instance::*which)()) {
  auto bytes = CheckedBytes(ctx, argc, argv, true, exception);
  if (!bytes) return JSValueMakeUndefined(ctx);
  // argv[1] exists because CheckedBytes was told to require it. The cast keeps the low bits of T's
  // width: for 16 bits, 0x1A001 becomes 0xA001.
  auto poly = static_cast<T>(PolyBits(ctx, argv[1]));
  return JSValueMakeNumber(ctx, static_cast<double>((Instance::From(ctx)->*which)().Checksum(*bytes, poly)));
}

// The engine's callback signature has no room for a width or calculator, so each width has its own
// thin function.
JSValueRef Checksum16(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  return Checksum<Crc16, uint16_t>(ctx, argc, argv, exception, &Instance::crc16);
}

JSValueRef Checksum32(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  return Checksum<Crc32, uint32_t>(ctx, argc, argv, exception, &Instance::crc32);
}

JSValueRef Checksum64(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  return Checksum<Crc64, uint64_t>(ctx, argc, argv, exception, &Instance::crc64);
}

// Takes no polynomial, so a second argument is ignored, and it uses the static table instead of a
// calculator of the Instance.
JSValueRef ChecksumModbus(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef* exception) {
  auto bytes = CheckedBytes(ctx, argc, argv, false, exception);
  if (!bytes) return JSValueMakeUndefined(ctx);
  return JSValueMakeNumber(ctx, CrcModbus::Checksum(*bytes));
}

}  // namespace crc_detail

void AttachCrc(Instance& vm) {
  using namespace crc_detail;
  JSContextRef ctx = vm.context();
  JSObjectRef crc = JSObjectMake(ctx, nullptr, nullptr);
  // Set on the global object first, so that crc is reachable for the garbage collector while the
  // functions are created; they are added to the same object afterwards.
  jsc::Set(ctx, JSContextGetGlobalObject(ctx), "crc", crc);
  jsc::Set(ctx, crc, "checksum16", jsc::MakeFunction(ctx, "checksum16", Checksum16));
  jsc::Set(ctx, crc, "checksum32", jsc::MakeFunction(ctx, "checksum32", Checksum32));
  jsc::Set(ctx, crc, "checksum64", jsc::MakeFunction(ctx, "checksum64", Checksum64));
  jsc::Set(ctx, crc, "checksumModbus", jsc::MakeFunction(ctx, "checksumModbus", ChecksumModbus));
}

}  // namespace script
