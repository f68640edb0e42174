#!/usr/bin/env python3
# Sums the step times of a build folder's .ninja_log per target and lists the most expensive units.
# Usage: scripts/build_cost.py build/.ninja_log [how many to list]
import sys, re, collections
path = sys.argv[1]
top = int(sys.argv[2]) if len(sys.argv) > 2 else 15
last = {}
for line in open(path):
    if line.startswith('#'):
        continue
    s, e, _, out, _h = line.rstrip('\n').split('\t')
    last[out] = (int(s), int(e))
units = []
targets = collections.Counter()
for out, (s, e) in last.items():
    d = (e - s) / 1000.0
    m = re.search(r'CMakeFiles/([^/]+)\.dir/', out)
    tgt = m.group(1) if m else ('link:' + out.split('/')[-1])
    targets[tgt] += d
    units.append((d, out))
total = sum(d for d, _ in units)
span = (max(e for s, e in last.values()) - min(s for s, e in last.values())) / 1000.0
print(f"steps {len(units)}  sum {total/60:.1f} min  span {span:.0f} s")
print("-- targets")
for t, d in targets.most_common(top):
    print(f"{d/60:7.2f} min  {t}")
print("-- units")
for d, out in sorted(units, reverse=True)[:top]:
    print(f"{d:7.1f} s  {out}")
