#!/usr/bin/python3
"""Lists the models of a project over gRPC, as another platform service would.

    docs/first-session/grpc_models.py HOST:PORT TOKEN [PROJECT]

TOKEN is the bare token (the login's "accessToken", or the registration's "token" without
its "Bearer " prefix); PROJECT defaults to "default". Stubs are generated from
platform/proto into a temporary folder on each run (protoc with the gRPC python plugin of
protobuf-compiler-grpc). Prints the answer's status and result; when the service refuses
the call, its code, info and detail instead, and exits 1.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO = os.path.join(HERE, "..", "..", "platform", "proto")


def generate_stubs(out):
    subprocess.run(
        ["protoc", "-I", PROTO, "--python_out", out, "--grpc_python_out", out,
         "--plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin",
         "api/api.proto", "core/core.proto"],
        check=True)
    sys.path.insert(0, out)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    address, token = sys.argv[1], sys.argv[2]
    project = sys.argv[3] if len(sys.argv) > 3 else "default"
    with tempfile.TemporaryDirectory() as out:
        generate_stubs(out)
        import grpc
        from api import api_pb2
        from core import core_pb2_grpc

        with grpc.insecure_channel(address) as channel:
            models = core_pb2_grpc.TableSchemaServiceStub(channel)
            query = json.dumps({"filter": {}}).encode()
            # The metadata keys are lower case; the token goes bare, without "Bearer ".
            try:
                reply = models.Query(api_pb2.QueryRequest(query=query),
                                     metadata=[("authorization", token), ("x-request-project", project)],
                                     timeout=10)
            except grpc.RpcError as e:
                # A refusal outside the reply (a service started without its message files):
                # the gRPC status's number and text.
                print(json.dumps({"status": False, "code": e.code().value[0], "info": e.details(),
                                  "detail": e.code().name}, ensure_ascii=False))
                sys.exit(1)
    if not reply.status:
        print(json.dumps({"status": False, "code": reply.code, "info": reply.info, "detail": reply.detail},
                         ensure_ascii=False))
        sys.exit(1)
    result = json.loads(reply.result) if reply.result else None
    print(json.dumps({"status": reply.status, "result": result}, ensure_ascii=False))


if __name__ == "__main__":
    main()
