import { describe, expect, it } from "vitest";
import { commandLine } from "./command-display";

describe("the command shown for approval", () => {
  it.each<[string[], string]>([
    [["rm", "-rf", "a b"], "rm -rf 'a b'"],
    [["rm", "-rf", "a", "b"], "rm -rf a b"],
    [["bash", "-lc", "rm -rf build"], "bash -lc 'rm -rf build'"],
    [["echo", ""], "echo ''"],
    [["echo", "it's"], "echo 'it'\\''s'"],
    [["echo", "$HOME", "*", "~", "#x", "a;b", "`id`", '"q"'], "echo '$HOME' '*' '~' '#x' 'a;b' '`id`' '\"q\"'"],
    [["echo", "a\\b"], "echo 'a\\b'"],
    [["printf", "a\nb"], "printf $'a\\nb'"],
    [["printf", "x'\t\\\r"], "printf $'x\\'\\t\\\\\\r'"],
    [["echo", "\u001b[31mred"], "echo $'\\x1b[31mred'"],
    [["echo", "bell\u0007", "del\u007f", "c1\u009b"], "echo $'bell\\x07' $'del\\x7f' $'c1\\x9b'"],
    [["ls", "evil\u202Etxt.sh"], "ls $'evil\\u202etxt.sh'"],
    [
      ["ls", "zero\u200Bwidth", "nb\u00A0sp", "wide\u3000space"],
      "ls $'zero\\u200bwidth' $'nb\\xa0sp' $'wide\\u3000space'",
    ],
    [["cat", "报告.txt", "报告 2024.txt"], "cat 报告.txt '报告 2024.txt'"],
    [["python3", "-c", "print(1)"], "python3 -c 'print(1)'"],
    [["git", "commit", "-m", "fix: a=b,c/d@e"], "git commit -m 'fix: a=b,c/d@e'"],
    [["cp", "--target=/tmp/x", "a.txt"], "cp --target=/tmp/x a.txt"],
  ])("%j is shown as %s", (argv, shown) => {
    expect(commandLine(argv)).toBe(shown);
  });

  it("keeps apart argument lists that joining with blanks would make look alike", () => {
    const lists = [
      ["rm", "-rf", "a b"],
      ["rm", "-rf", "a", "b"],
      ["rm", "-rf", "a\tb"],
      ["rm", "-rf a", "b"],
      ["rm -rf a b"],
    ];
    expect(new Set(lists.map(commandLine)).size).toBe(lists.length);
  });
});
