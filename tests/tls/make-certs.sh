#!/bin/sh
# The certificates of a TLS test run, made in DIR: an authority (ca), the
# server's certificate for localhost and 127.0.0.1 it signed (server, with
# server.spki, its key's DER for a browser to trust), a client certificate
# it signed (client), and a client of another authority (stranger).
#   make-certs.sh DIR
set -e
cd "${1:?usage: make-certs.sh DIR}"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
ca() { key "$1"; openssl req -x509 -new -key "$1.key" -out "$1.crt" -days 30 -subj "/CN=$1"; }
signed() {
    key "$1"
    openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$3"
    printf '%s\n' "$4" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial -out "$1.crt" \
        -days 30 -extfile "$1.ext"
}
ca ca
ca other-ca
signed server ca localhost subjectAltName=DNS:localhost,IP:127.0.0.1
signed client ca scraper extendedKeyUsage=clientAuth
signed stranger other-ca scraper extendedKeyUsage=clientAuth
openssl x509 -in server.crt -pubkey -noout | openssl pkey -pubin -outform der > server.spki
