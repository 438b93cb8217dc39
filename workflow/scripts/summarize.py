#!/usr/bin/python3
"""placeholder"""
import argparse
p=argparse.ArgumentParser(); p.add_argument('--output'); p.add_argument('--run', nargs=4, action='append')
a=p.parse_args()
with open(a.output,'w') as f:
    f.write("sample\tmodel\n")
    for r in a.run: f.write(f"{r[0]}\t{r[1]}\n")
