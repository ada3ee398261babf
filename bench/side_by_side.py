#!/usr/bin/env python3
"""Two builds' --benchmark at the same time, each pinned to a core of its own, the cores swapped
every round: the only fair comparison on a shared or virtual machine, whose speed drifts.

    bench/side_by_side.py <before-dir> <after-dir> [program] [rounds]

prints each round and the medians over the rounds of every scene, start-up, the synthesizer and
the whole show, and the ratio of the whole-show times per round. SIDE_BY_SIDE_CORES=a,b picks the
two cores (default 4,6), to keep clear of other work on the machine.
"""
import os
import re
import statistics
import subprocess
import sys


def figures(table):
    f = {}
    m = re.search(r'whole show offline\s+([\d.]+)x real time\s+\(([\d.]+) s', table)
    f['whole show, s'], f['real time, x'] = float(m.group(2)), float(m.group(1))
    f['start-up, ms'] = float(re.search(r'start-up in all\s+([\d.]+)', table).group(1))
    for scene in range(5):
        m = re.search(r'^\s+%d \S.*?\s+\d+\s+([\d.]+)\s+[\d.]+$' % scene, table, re.M)
        f['scene %d, ms' % scene] = float(m.group(1))
    f['synthesizer, s'] = float(re.search(r'synthesizer.*?\(([\d.]+) s', table).group(1))
    return f


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    before, after = sys.argv[1], sys.argv[2]
    program = sys.argv[3] if len(sys.argv) > 3 else 'intro32'
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    runs = {before: [], after: []}
    first, second = (int(c) for c in os.environ.get('SIDE_BY_SIDE_CORES', '4,6').split(','))
    for r in range(rounds):
        cores = (first, second) if r % 2 == 0 else (second, first)
        started = [subprocess.Popen(['taskset', '-c', str(core), f'{build}/{program}', '--benchmark'],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                   for build, core in zip((before, after), cores)]
        for build, p in zip((before, after), started):
            runs[build].append(figures(p.communicate()[0]))
        b, a = runs[before][-1], runs[after][-1]
        print(f"round {r + 1}: {b['whole show, s']:.2f} s -> {a['whole show, s']:.2f} s, "
              f"{b['whole show, s'] / a['whole show, s']:.2f}x", flush=True)
    print(f"{'median over the rounds':24} {'before':>9} {'after':>9}")
    for key in runs[before][0]:
        print(f"  {key:22} {statistics.median(x[key] for x in runs[before]):9.3f} "
              f"{statistics.median(x[key] for x in runs[after]):9.3f}")
    ratios = [b['whole show, s'] / a['whole show, s'] for b, a in zip(runs[before], runs[after])]
    print('  whole-show ratio per round', ' '.join(f'{x:.2f}' for x in ratios),
          f'(median {statistics.median(ratios):.2f})')


if __name__ == '__main__':
    main()
