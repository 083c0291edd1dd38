#!/usr/bin/python3
"""Opens a realtime session, creates one record, and prints the first frame the session
receives (python3-websockets).

    docs/second-hour/push.py CORE TOKEN TYPE QUERY MODEL RECORD

CORE is the service's HTTP address ("http://127.0.0.1:9000"), TOKEN the caller's token with
its "Bearer " prefix, TYPE the session type ("tabledata"), QUERY the session's query (a JSON
list), MODEL the model whose record the script creates, RECORD that record (a JSON object).
"""
import asyncio
import sys
import urllib.parse
import urllib.request

import websockets


async def main(core, token, kind, query, model, record):
    url = (core.replace("http", "ws", 1) + "/core/ws/" + kind + "?token=" + urllib.parse.quote(token)
           + "&query=" + urllib.parse.quote(query))
    async with websockets.connect(url) as session:
        # The session follows the model once it is open: the record is created after that.
        request = urllib.request.Request(core + "/core/t/" + model + "/d", record.encode(),
                                         {"Authorization": token, "Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=10).read()
        print(await asyncio.wait_for(session.recv(), 30))


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    asyncio.run(main(*sys.argv[1:]))
