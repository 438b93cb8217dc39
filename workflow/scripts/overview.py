#!/usr/bin/python3
"""placeholder"""
import argparse
p=argparse.ArgumentParser(); p.add_argument('--output'); p.add_argument('--run', nargs=3, action='append')
a=p.parse_args()
open(a.output,'w').write("x")
