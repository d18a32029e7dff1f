#!/usr/bin/python3
"""Stands in for the default browser, mail program and file opener of the e2e desktop: appends
what it was asked to open to the file named by TOLVEX_E2E_RECORD, one JSON line per launch."""
import json
import os
import sys

with open(os.environ["TOLVEX_E2E_RECORD"], "a", encoding="utf-8") as log:
    log.write(json.dumps({"args": sys.argv[1:]}) + "\n")
