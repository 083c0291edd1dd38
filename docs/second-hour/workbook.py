#!/usr/bin/python3
"""Writes a workbook of pump records for the import of the first session's model "pump"
(python3-openpyxl): row 1 free text, row 2 the titles, "ID" in column 1, then the rows.

    docs/second-hour/workbook.py FILE [bad-date]

With "bad-date", one row holds a date no form reads, which ends the import.
"""
import sys

import openpyxl


def main(path, bad_date):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append(["Pumps of station S1, January"])
    sheet.append(["ID", "Name", "Stages", "Installed"])
    sheet.append(["p7", "P-7", 3, "2024-01-05"])
    sheet.append(["p8", "P-8", "three", "2024/01/06"])  # "three" is no number: Stages stays unset
    sheet.append(["p9", None, None, None])              # a row that gives no field
    if bad_date:
        sheet.append(["p10", "P-10", 2, "not a date"])
    book.save(path)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    main(sys.argv[1], len(sys.argv) == 3 and sys.argv[2] == "bad-date")
