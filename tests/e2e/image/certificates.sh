#!/usr/bin/env bash
# A throwaway CA and a server certificate it signed for 127.0.0.1 and localhost,
# and a CA bundle of this machine's trusted CAs plus that one, which the test
# image is built with (deploy/image/build.sh, CA_BUNDLE): a database presenting
# the certificate is then trusted by the image's own trust store.
# Usage: certificates.sh DIR   (writes ca.pem, server.pem, server.key, bundle.pem)
set -euo pipefail
dir=${1:?usage: certificates.sh DIR}
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quiz Image Test CA' -keyout ca.key -out ca.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr 2>/dev/null
openssl x509 -req -days 2 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile server.ext \
  -out server.pem 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt ca.pem >bundle.pem
