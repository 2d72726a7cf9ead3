// Adds `at` to Array, String and the typed arrays on engines that lack it.
// Runs as a classic inline script before any module; keep it plain ES5.
(function (global) {
  "use strict";
  function at(index) {
    if (this === null || this === undefined) {
      throw new TypeError("Cannot convert undefined or null to object");
    }
    var length = this.length >>> 0;
    if (length === 0) return undefined;
    var relative = Number(index);
    if (relative !== relative || relative === 0) relative = 0;
    var position = relative >= 0 ? relative : length + relative;
    if (position < 0 || position >= length || position % 1 !== 0) return undefined;
    return this[position];
  }
  var names = [
    "Array", "String", "Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array",
    "Int32Array", "Uint32Array", "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array"
  ];
  for (var i = 0; i < names.length; i++) {
    var constructor = global[names[i]];
    if (typeof constructor !== "function") continue;
    var prototype = constructor.prototype;
    if (Object.prototype.hasOwnProperty.call(prototype, "at")) continue;
    Object.defineProperty(prototype, "at", {
      value: at,
      writable: true,
      enumerable: false,
      configurable: true
    });
  }
})(this);
