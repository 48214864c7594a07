#!/usr/bin/python3
"""Checks the emulator's signature rules with an independent signer: Debian's botocore.

Usage: s3_botocore_check.py ENDPOINT REGION BUCKET
Keys come from AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, the certificate
authority (for https) from AWS_CA_BUNDLE. Prints one line per check and exits 1 when any fails.
"""
import os
import sys
import urllib.parse

import botocore.session
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials
from botocore.httpsession import URLLib3Session

endpoint, region, bucket = sys.argv[1:4]
verify = os.environ.get("AWS_CA_BUNDLE") or True
http = URLLib3Session(verify=verify)
creds = Credentials(os.environ["AWS_ACCESS_KEY_ID"], os.environ["AWS_SECRET_ACCESS_KEY"],
                    os.environ["AWS_SESSION_TOKEN"])
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    if not ok:
        failures.append(name)


def send(method, key="", params=None, headers=None, body=b"", credentials=creds, signed_payload=True,
         tamper=None):
    url = endpoint + "/" + bucket
    if key:
        url += "/" + urllib.parse.quote(key, safe="/~")
    if params:
        url += "?" + urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
    req = AWSRequest(method=method, url=url, data=body, headers=dict(headers or {}))
    req.context["payload_signing_enabled"] = signed_payload
    S3SigV4Auth(credentials, "s3", region).add_auth(req)
    prepared = req.prepare()
    if tamper:
        prepared.body = tamper(prepared.body)
    return http.send(prepared)


def code(resp):
    text = resp.content.decode(errors="replace")
    a, b = text.find("<Code>"), text.find("</Code>")
    return text[a + 6:b] if a >= 0 and b > a else text[:200]


keys = ["plain.txt", "with space.txt", "unicode-\u00e4\u20ac.txt", "plus+equals=amp&.txt",
        "tilde~star*paren(1)!'.txt", "deep/dir/x.txt", "semi;colon,comma@at$.txt"]
for key in keys:
    body = ("content of " + key).encode()
    put = send("PUT", key, body=body, headers={"x-amz-meta-note": "two   blanks  inside"})
    check(f"signed PUT of {key!r}", put.status_code == 200, f"{put.status_code} {code(put)}")
    get = send("GET", key)
    check(f"signed GET of {key!r}", get.status_code == 200 and get.content == body,
          f"{get.status_code} {code(get)}")

head = send("HEAD", "plain.txt")
check("folded header value kept", head.headers.get("x-amz-meta-note") == "two   blanks  inside",
      repr(head.headers.get("x-amz-meta-note")))

listing = send("GET", params={"list-type": "2", "prefix": "with space", "delimiter": "/",
                              "encoding-type": "url"})
check("signed query with blanks and slashes", listing.status_code == 200
      and b"with%20space.txt" in listing.content, f"{listing.status_code} {code(listing)}")

unsigned = send("PUT", "unsigned.txt", body=b"unsigned body", signed_payload=False)
check("UNSIGNED-PAYLOAD upload", unsigned.status_code == 200, f"{unsigned.status_code} {code(unsigned)}")

changed = send("PUT", "changed.txt", body=b"payload bytes",
               tamper=lambda b: b"payload bytez")
check("changed body byte refused", changed.status_code == 400
      and code(changed) == "XAmzContentSHA256Mismatch", f"{changed.status_code} {code(changed)}")
check("changed body stored nothing", send("HEAD", "changed.txt").status_code == 404)

wrong = Credentials(creds.access_key, creds.secret_key[:-1] + ("A" if creds.secret_key[-1] != "A" else "B"),
                    creds.token)
bad = send("GET", "plain.txt", credentials=wrong)
check("wrong secret refused", bad.status_code == 403 and code(bad) == "SignatureDoesNotMatch",
      f"{bad.status_code} {code(bad)}")

client = botocore.session.get_session().create_client(
    "s3", endpoint_url=endpoint, region_name=region, verify=verify,
    aws_access_key_id=creds.access_key, aws_secret_access_key=creds.secret_key,
    aws_session_token=creds.token, config=Config(s3={"addressing_style": "path"}))
put_url = client.generate_presigned_url("put_object", Params={"Bucket": bucket, "Key": "pre signed.txt"},
                                        ExpiresIn=120)
presigned_put = http.send(AWSRequest(method="PUT", url=put_url, data=b"via presigned URL").prepare())
check("presigned PUT", presigned_put.status_code == 200, f"{presigned_put.status_code} {code(presigned_put)}")
get_url = client.generate_presigned_url("get_object", Params={"Bucket": bucket, "Key": "pre signed.txt"},
                                        ExpiresIn=120)
presigned_get = http.send(AWSRequest(method="GET", url=get_url).prepare())
check("presigned GET", presigned_get.status_code == 200 and presigned_get.content == b"via presigned URL",
      f"{presigned_get.status_code} {code(presigned_get)}")
altered = http.send(AWSRequest(method="GET", url=get_url.replace("pre%20signed", "pre%20signez")).prepare())
check("altered presigned URL refused", altered.status_code == 403, f"{altered.status_code} {code(altered)}")

sys.exit(1 if failures else 0)
