// Packed BCD: two decimal digits a byte, tens digit in the high four bits, the lowest
// digit pair in the last byte. Sets the global "bcd"; needs the global Buffer class at
// call time.
var bcd = (function () {
  function digitPairs(number) {
    var n = number >>> 0;  // unsigned 32-bit: modulo 2^32, fraction dropped
    var pairs = [];        // lowest pair first
    while (n > 0) {
      var low = n % 10;
      n = Math.floor(n / 10);
      var high = n % 10;
      n = Math.floor(n / 10);
      pairs.push((high << 4) | low);
    }
    return pairs;
  }

  function fill(target, pairs) {
    for (var i = 0; i < target.length; i++) {
      var pair = target.length - 1 - i;  // index counted from the last byte
      target[i] = pair < pairs.length ? pairs[pair] : 0;
    }
    return target;
  }

  function encode(number, length) {
    var pairs = digitPairs(number);
    if (length instanceof Uint8Array) return fill(length, pairs);
    var size = typeof length === "number" ? Math.max(0, Math.floor(length)) : pairs.length;
    return fill(Buffer.alloc(size), pairs);
  }

  function decode(buffer) {
    var value = 0;
    for (var i = 0; i < buffer.length; i++) {
      var high = buffer[i] >> 4;
      var low = buffer[i] & 0x0f;
      if (high > 9 || low > 9) throw new Error("wrong buffer");
      value = value * 100 + high * 10 + low;
    }
    return value;
  }

  return { encode: encode, decode: decode };
})();
