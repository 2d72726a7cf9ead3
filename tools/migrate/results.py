#!/usr/bin/env python3
"""Moves native code onto utils/result.hpp: one Result<T> and one TRY.

Run once from the top of the tree (python3 tools/migrate/results.py), build, then delete this
folder. Per file under src/:
  - std::expected<T, std::string> becomes Result<T>; any other std::expected<T, E> Result<T, E>;
  - the old per-module aliases (`template <typename T> using Result = std::expected<T, std::string>;`
    and `using x::Result;`) go;
  - `if (auto x = f(); !x) return std::unexpected(x.error());` becomes `TRY(f());`, and
    `auto x = f();` followed by `if (!x) return std::unexpected(x.error());` becomes
    `auto x = TRY(f());`, with `*x`, `x->` and `x.value()` after it in the block rewritten to use
    the value (left alone where x is used any other way);
  - headers that name Result include "utils/result.hpp".
A function-local `using Result = ...;` shadows the new type; the script lists those files.
Last, the program's code (velquor_core) is built with -Werror, so a dropped Result fails the build.
"""
import pathlib
import re
import subprocess
import sys

def match_angle(s, i):
    # s[i] == '<'; return index of matching '>'
    depth = 0
    j = i
    while j < len(s):
        c = s[j]
        if c in '<': depth += 1
        elif c == '>':
            depth -= 1
            if depth == 0: return j
        elif c in '(': 
            # skip parens
            d2 = 1; j += 1
            while d2:
                if s[j] == '(': d2 += 1
                elif s[j] == ')': d2 -= 1
                j += 1
            continue
        j += 1
    raise ValueError

def split_top(s):
    parts=[]; depth=0; cur=''
    for c in s:
        if c in '<([': depth+=1
        elif c in '>)]': depth-=1
        if c==',' and depth==0: parts.append(cur); cur=''
        else: cur+=c
    parts.append(cur)
    return [p.strip() for p in parts]

def convert_types(text):
    out=''; i=0
    key='std::expected<'
    while True:
        k = text.find(key, i)
        if k < 0: out += text[i:]; break
        out += text[i:k]
        lt = k + len(key) - 1
        gt = match_angle(text, lt)
        inner = convert_types(text[lt+1:gt])
        args = split_top(inner)
        if len(args)==2 and args[1]=='std::string':
            out += 'Result<%s>' % args[0]
        else:
            out += 'Result<%s>' % ', '.join(args)
        i = gt+1
    return out

alias_re = re.compile(r'\ntemplate <typename \w+( = void)?>\nusing Result = std::expected<\w+, std::string>;\n\n?')

def add_include(P, text):
    if '"utils/result.hpp"' in text: return text
    if '#include <expected>\n' in text:
        if P.endswith('.cpp') or '\n#include "' not in text:
            return text.replace('#include <expected>\n', '#include "utils/result.hpp"\n', 1)
        return text.replace('#include <expected>\n', '', 1).replace('\n#include "', '\n#include "utils/result.hpp"\n#include "', 1)
    if P.endswith('.cpp'): return text
    if '\n#include "' in text:
        return text.replace('\n#include "', '\n#include "utils/result.hpp"\n#include "', 1)
    m = list(re.finditer(r'^#include <[^>]+>\n', text, re.M))
    if m:
        e = m[-1].end()
        return text[:e] + '\n#include "utils/result.hpp"\n' + text[e:]
    m = re.search(r'#pragma once\n', text)
    e = m.end() if m else 0
    return text[:e] + '#include "utils/result.hpp"\n' + text[e:]

def rest_range(lines, start):
    depth = 0
    for j in range(start, len(lines)):
        l = re.sub(r'"(\\.|[^"\\])*"', '""', lines[j])
        l = re.sub(r"'(\\.|[^'\\])*'", "''", l)
        l = l.split('//')[0]
        for c in l:
            if c == '{': depth += 1
            elif c == '}':
                depth -= 1
                if depth < 0: return start, j + 1
    return start, len(lines)

def rewrite_uses(lines, a, b, name):
    occ = re.compile(r'(?<![\w.>:])' + re.escape(name) + r'\b')
    new = []
    for l in lines[a:b]:
        out = ''; i = 0
        for m in occ.finditer(l):
            s, e = m.span()
            pre = l[:s]
            if pre.endswith('*') and not re.search(r'[\w)\]]\s*\*$', pre):
                out += l[i:s-1] + name; i = e
            elif l[e:].startswith('->'):
                out += l[i:s] + name + '.'; i = e + 2
            elif l[e:].startswith('.value()'):
                out += l[i:s] + name; i = e + len('.value()')
            else:
                return None
        out += l[i:]
        new.append(out)
    return new

def uses(lines, a, b, name):
    occ = re.compile(r'(?<![\w.>:])' + re.escape(name) + r'\b')
    return any(occ.search(l) for l in lines[a:b])

def process(text):
    lines = text.split('\n')
    i = 0
    while i < len(lines):
        l = lines[i]
        m = re.match(r'^(\s*)if \(auto (\w+) = (.+); !\2\) return std::unexpected\(\2\.error\(\)\);$', l)
        if m:
            lines[i] = '%sTRY(%s);' % (m.group(1), m.group(3)); stats['A'] += 1; i += 1; continue
        m = re.match(r'^(\s*)if \(!(\w+)\) return std::unexpected\(\2\.error\(\)\);$', l)
        span = 1
        if not m:
            m2 = re.match(r'^(\s*)if \(!(\w+)\) \{$', l)
            if m2 and i + 2 < len(lines) and re.match(r'^\s*return std::unexpected\(%s\.error\(\)\);$' % m2.group(2), lines[i+1]) and re.match(r'^\s*\}$', lines[i+2]):
                m = m2; span = 3
        if m:
            name = m.group(2)
            # find the declaration just before
            k = i - 1
            while k >= 0 and not re.match(r'^\s*(auto|const auto&|auto&&) %s = ' % name, lines[k]):
                if lines[k].rstrip().endswith(';') and k != i - 1: k = -1; break
                if lines[k].strip() == '' or lines[k].strip().startswith('//'): k = -1; break
                k -= 1
            if k >= 0 and lines[i-1].rstrip().endswith(';') and all(not lines[x].rstrip().endswith(';') for x in range(k, i-1)):
                a, b = rest_range(lines, i + span)
                if not uses(lines, a, b, name):
                    dm = re.match(r'^(\s*)(auto|const auto&|auto&&) %s = (.*)$' % name, lines[k])
                    lines[k] = dm.group(1) + 'TRY(' + dm.group(3)
                    lines[i-1] = lines[i-1].rstrip()[:-1] + ');'
                    del lines[i:i+span]; stats['B'] += 1
                    continue
                new = rewrite_uses(lines, a, b, name)
                if new is not None:
                    lines[a:b] = new
                    lines[k] = re.sub(r' %s = ' % name, ' %s = TRY(' % name, lines[k], count=1)
                    lines[i-1] = lines[i-1].rstrip()[:-1] + ');'
                    del lines[i:i+span]; stats['B'] += 1
                    continue
            stats['skip'] += 1
        i += 1
    return '\n'.join(lines)


stats = {'A': 0, 'B': 0, 'skip': 0}


def migrate(P, t):
    t = alias_re.sub('\n', t)
    t = re.sub(r'\n\s*using \w+::Result;\n', '\n', t)
    if 'std::expected<' in t:
        t = convert_types(t)
    if re.search(r'\bResult<', t):
        t = add_include(P, t)
    if 'std::unexpected' in t:
        t = process(t)
        if 'TRY(' in t and 'utils/result.hpp' not in t:
            t = re.sub(r'\n#include "', '\n#include "utils/result.hpp"\n#include "', t, count=1)
    # (*x)[i] and (*x).m became (x)[i] and (x).m
    if 'TRY(' in t:
        t = '\n'.join(l if '//' in l else re.sub(r'(?<![\w>\]])\((\w+)\)(?=[\[.])', r'\1', l)
                      for l in t.split('\n'))
    return t


if __name__ == '__main__':
    files = subprocess.run(['git', 'ls-files', 'src/*.cpp', 'src/*.hpp', 'src/*.h'], capture_output=True, text=True,
                           check=True).stdout.split()
    shadowing = []
    for name in files:
        if name.endswith('utils/result.hpp'):
            continue
        path = pathlib.Path(name)
        before = path.read_text()
        after = migrate(name, before)
        if after != before:
            path.write_text(after)
        if re.search(r'^\s+using Result = ', after, re.M):
            shadowing.append(name)
    print('TRY: %(A)d one-line checks, %(B)d declaration checks, %(skip)d left as written' % stats)
    for name in shadowing:
        print('shadows Result locally, rename by hand:', name)
    cmake = pathlib.Path('CMakeLists.txt')
    text = cmake.read_text()
    werror = 'target_compile_options(velquor_core PRIVATE -Werror)'
    if werror not in text:
        anchor = re.search(r'^add_library\(velquor_core .*\)\n', text, re.M)
        if anchor:
            text = (text[:anchor.end()] + '# Warnings in the program\'s code are errors; a dropped Result is one.\n' + werror +
                    '\n' + text[anchor.end():])
            cmake.write_text(text)
        else:
            print('add -Werror to the program\'s code by hand')
