#!/usr/bin/python3
"""Reads a rendering with Python's own readers and prints what they see.

usage: read_rendering.py eml|html FILE

eml (also for MHTML): parsed with the email package (default policy). Prints
  from:, to:, cc:, subject:, date: (unix time), content-type:, then
  text: (the plain body) and html-text: (text of the HTML body), one
  "part: type|filename|disposition|content-id|size" line per leaf part and
  "embedded: subject" per attached message.
html: parsed with html.parser. Prints text: (the visible text, blanks
  collapsed), csp: (the Content-Security-Policy meta), and one line per
  element or attribute that could run code or fetch something:
  "script:", "handler: tag attr", "url: attr value" (every src, href, ...
  and every CSS url()), "tag: name" for frames, objects, forms, bases,
  links and metas other than charset/CSP/referrer.
Every line is "key: value" on one line.
"""
import email
import email.policy
import html.parser
import re
import sys


def one_line(s):
    return ' '.join(str(s).split())


class PageReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = []
        self.lines = []
        self.skip = 0
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        if tag == 'script':
            self.lines.append('script: found')
            self.skip += 1
        if tag == 'style':
            self.in_style = True
        if tag in ('title',):
            self.skip += 1
        if tag in ('iframe', 'frame', 'object', 'embed', 'applet', 'form', 'base', 'link', 'svg'):
            self.lines.append('tag: ' + tag)
        if tag == 'meta':
            d = {k.lower(): (v or '') for k, v in attrs}
            he = d.get('http-equiv', '').lower()
            if he == 'content-security-policy':
                self.lines.append('csp: ' + d.get('content', ''))
            elif 'charset' in d or d.get('name', '').lower() == 'referrer':
                pass
            else:
                self.lines.append('tag: meta ' + one_line(str(d)))
        for k, v in attrs:
            k = k.lower()
            if k.startswith('on'):
                self.lines.append('handler: %s %s' % (tag, k))
            if k in ('src', 'href', 'background', 'lowsrc', 'dynsrc', 'poster', 'data', 'action', 'formaction',
                     'srcset', 'codebase', 'cite', 'longdesc', 'xlink:href'):
                self.lines.append('url: %s %s' % (k, one_line(v or '')[:200]))
            if k == 'style' and v:
                for u in re.findall(r'url\(([^)]*)\)', v, re.I):
                    self.lines.append('url: style ' + one_line(u)[:200])

    def handle_endtag(self, tag):
        if tag in ('script', 'title') and self.skip:
            self.skip -= 1
        if tag == 'style':
            self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            for u in re.findall(r'url\(([^)]*)\)', data, re.I):
                self.lines.append('url: css ' + one_line(u)[:200])
            if re.search(r'@import', data, re.I):
                self.lines.append('url: css @import')
            return
        if not self.skip:
            self.text.append(data)


def read_html(data):
    p = PageReader()
    p.feed(data)
    p.close()
    print('text: ' + one_line(' '.join(p.text)))
    for line in p.lines:
        print(line)


def html_text(markup):
    p = PageReader()
    p.feed(markup)
    p.close()
    return one_line(' '.join(p.text))


def read_eml(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    for h in ('from', 'to', 'cc', 'subject'):
        if msg[h] is not None:
            print('%s: %s' % (h, one_line(msg[h])))
    if msg['date'] is not None:
        print('date: %d' % int(msg['date'].datetime.timestamp()))
    print('content-type: ' + msg.get_content_type())
    walk(msg)


def walk(msg):
    plain = msg.get_body(('plain',))
    if plain is not None:
        print('text: ' + one_line(plain.get_content()))
    html_part = msg.get_body(('html',))
    if html_part is not None:
        print('html-text: ' + html_text(html_part.get_content()))
    for part in msg.walk():
        ctype = part.get_content_type()
        if ctype == 'message/rfc822':
            inner = part.get_content()
            print('embedded: ' + one_line(inner['subject'] or ''))
            continue
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b''
        print('part: %s|%s|%s|%s|%d' % (ctype, part.get_filename() or '', part.get_content_disposition() or '',
                                         (part['content-id'] or '').strip('<>'), len(payload)))


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, 'rb') as f:
        data = f.read()
    if mode == 'eml':
        read_eml(data)
    else:
        read_html(data.decode('utf-8'))


if __name__ == '__main__':
    main()
