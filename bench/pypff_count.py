#!/usr/bin/python3
"""Prints the number of messages in every folder of a PST store, summed, as pypff reads them.

usage: /usr/bin/python3 bench/pypff_count.py STORE.pst
"""
import sys

import pypff

f = pypff.file()
f.open(sys.argv[1])


def walk(folder):
    n = folder.number_of_sub_messages
    for i in range(folder.number_of_sub_folders):
        n += walk(folder.get_sub_folder(i))
    return n


print(walk(f.get_root_folder()))
