#!/usr/bin/python3
"""Builds "Lumiro Manual.pdf" from manual.md and manual.css (this folder) and the editor pictures
that the build made: Markdown to HTML (python3-markdown), HTML and CSS to PDF (WeasyPrint).

    build_manual.py --pictures DIR --html OUT.html --pdf OUT.pdf

Every picture the text names (![caption](name.png)) must be in the pictures folder; each becomes
a figure with its caption. A missing picture fails the build.
"""
import argparse
import html
import pathlib
import re
import sys

import markdown
import weasyprint

HERE = pathlib.Path(__file__).resolve().parent


def figures(text, pictures):
    """Turns every picture paragraph into a figure with a caption, pointing into the pictures folder."""
    missing = []

    def figure(match):
        caption, name = match.group(1), match.group(2)
        picture = pictures / name
        if not picture.is_file():
            missing.append(name)
        return ('<figure><img src="{}" alt="{}"><figcaption>{}</figcaption></figure>'
                .format(picture.as_uri(), html.escape(caption, quote=True), html.escape(caption)))

    text = re.sub(r'^!\[([^\]]*)\]\(([^)\s]+)\)\s*$', figure, text, flags=re.MULTILINE)
    return text, missing


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pictures", required=True, type=pathlib.Path)
    parser.add_argument("--html", required=True, type=pathlib.Path)
    parser.add_argument("--pdf", required=True, type=pathlib.Path)
    args = parser.parse_args()

    source = (HERE / "manual.md").read_text(encoding="utf-8")
    source, missing = figures(source, args.pictures.resolve())
    if missing:
        sys.exit("build_manual: pictures missing in {}: {}".format(args.pictures, ", ".join(missing)))

    body = markdown.markdown(source, extensions=["tables", "sane_lists"], output_format="html5")
    page = ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>Lumiro Manual</title>'
            '<link rel="stylesheet" href="{}"></head><body>\n{}\n</body></html>\n'
            .format((HERE / "manual.css").as_uri(), body))
    args.html.parent.mkdir(parents=True, exist_ok=True)
    args.html.write_text(page, encoding="utf-8")

    args.pdf.parent.mkdir(parents=True, exist_ok=True)
    partial = args.pdf.with_name(args.pdf.name + ".part")
    weasyprint.HTML(filename=str(args.html)).write_pdf(str(partial))
    partial.replace(args.pdf)


if __name__ == "__main__":
    main()
