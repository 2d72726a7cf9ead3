// @vitest-environment node
import { createContext, runInContext, type Context } from "node:vm";
import { describe, expect, it } from "vitest";
import source from "./at-polyfill.js?raw";

const TYPED_ARRAYS = [
  "Int8Array",
  "Uint8Array",
  "Uint8ClampedArray",
  "Int16Array",
  "Uint16Array",
  "Int32Array",
  "Uint32Array",
  "Float32Array",
  "Float64Array",
  "BigInt64Array",
  "BigUint64Array",
];
const CONSTRUCTORS = ["Array", "String", ...TYPED_ARRAYS];

/** A fresh realm that has no `at` anywhere, as on an engine that predates it. */
function realmWithoutAt(prepare = ""): Context {
  const realm = createContext({});
  runInContext(
    `delete Array.prototype.at;
     delete String.prototype.at;
     delete Object.getPrototypeOf(Int8Array.prototype).at;
     ${prepare}`,
    realm,
  );
  return realm;
}

function polyfilled(prepare = ""): Context {
  const realm = realmWithoutAt(prepare);
  runInContext(source, realm);
  return realm;
}

describe("at polyfill", () => {
  const realm = polyfilled();
  const run = (code: string): unknown => runInContext(code, realm);

  it.each([
    ["[10, 20, 30].at(0)", 10],
    ["[10, 20, 30].at(2)", 30],
    ["[10, 20, 30].at(3)", undefined],
    ["[10, 20, 30].at(-1)", 30],
    ["[10, 20, 30].at(-3)", 10],
    ["[10, 20, 30].at(-4)", undefined],
    ["[10, 20, 30].at()", 10],
    ["[10, 20, 30].at(NaN)", 10],
    ["[10, 20, 30].at('x')", 10],
    ["[10, 20, 30].at(-0)", 10],
    ["[10, 20, 30].at(null)", 10],
    ["[10, 20, 30].at('1')", 20],
    ["[10, 20, 30].at(true)", 20],
    ["[10, 20, 30].at(1.5)", undefined],
    ["[10, 20, 30].at(-1.5)", undefined],
    ["Object.assign([10, 20, 30], { '1.5': 'kept apart' }).at(1.5)", undefined],
    ["[10, 20, 30].at(Infinity)", undefined],
    ["[10, 20, 30].at(-Infinity)", undefined],
    ["[].at(0)", undefined],
    ["[, 'b'].at(0)", undefined],
    ["'abc'.at(-1)", "c"],
    ["'abc'.at(3)", undefined],
    ["''.at(0)", undefined],
    ["new Uint8Array([1, 2, 3]).at(-1)", 3],
    ["new Float64Array([0.5, 1.5]).at(1)", 1.5],
    ["new BigInt64Array([5n, 6n]).at(-2)", 5n],
    ["Array.prototype.at.call({ length: 2, 0: 'a', 1: 'b' }, -1)", "b"],
    ["Array.prototype.at.call({ length: '2', 0: 'a', 1: 'b' }, -1)", "b"],
    ["Array.prototype.at.call({ length: 2.9, 0: 'a', 1: 'b' }, -1)", "b"],
    ["Array.prototype.at.call({ length: 2 ** 32 + 1, 0: 'a', 1: 'b' }, -1)", "a"],
    ["Array.prototype.at.call({ length: -1, 0: 'a' }, -1)", undefined],
    ["Array.prototype.at.call({ length: -1, 4294967294: 'last' }, -1)", "last"],
    ["Array.prototype.at.call({ length: NaN, 0: 'a' }, 0)", undefined],
    ["Array.prototype.at.call({ 0: 'a' }, 0)", undefined],
    ["Array.prototype.at.call(42, 0)", undefined],
  ])("%s is %o", (code, expected) => {
    expect(run(code)).toBe(expected);
  });

  it.each(["Array", "String", "Uint8Array", "BigUint64Array"])(
    "%s: at on null or undefined throws a TypeError",
    (name) => {
      for (const receiver of ["null", "undefined"]) {
        const thrown = run(
          `(function () {
             try { ${name}.prototype.at.call(${receiver}, 0); return null; }
             catch (e) { return { isTypeError: e instanceof TypeError, message: e.message }; }
           })()`,
        );
        expect(thrown).toEqual({ isTypeError: true, message: "Cannot convert undefined or null to object" });
      }
    },
  );

  it("adds a writable, configurable, non-enumerable method to every prototype", () => {
    for (const name of CONSTRUCTORS) {
      const descriptor = run(`Object.getOwnPropertyDescriptor(${name}.prototype, "at")`) as PropertyDescriptor;
      expect(descriptor, name).toMatchObject({ writable: true, enumerable: false, configurable: true });
      expect(typeof descriptor.value, name).toBe("function");
    }
    expect(run("var keys = []; for (var key in [1]) keys.push(key); keys.join()")).toBe("0");
  });

  it("keeps an own at that is already there", () => {
    const realm = polyfilled("Array.prototype.at = function mine() { return 'mine'; };");
    expect(runInContext("[1, 2].at(0)", realm)).toBe("mine");
    expect(runInContext("Object.getOwnPropertyDescriptor(Array.prototype, 'at').enumerable", realm)).toBe(true);
  });

  it("counts only an own at: typed arrays get theirs even where one is inherited", () => {
    const realm = createContext({});
    const inherited = runInContext("Object.getPrototypeOf(Int8Array.prototype).at", realm);
    const nativeArrayAt = runInContext("Array.prototype.at", realm);
    runInContext(source, realm);
    expect(runInContext("Array.prototype.at", realm)).toBe(nativeArrayAt);
    expect(runInContext("Object.prototype.hasOwnProperty.call(Int8Array.prototype, 'at')", realm)).toBe(true);
    expect(runInContext("Int8Array.prototype.at", realm)).not.toBe(inherited);
  });

  it("skips constructors the engine does not have", () => {
    const realm = polyfilled("delete globalThis.BigInt64Array; delete globalThis.BigUint64Array;");
    expect(runInContext("typeof BigInt64Array", realm)).toBe("undefined");
    expect(runInContext("[1, 2].at(-1) + new Uint16Array([7]).at(0)", realm)).toBe(9);
  });
});
