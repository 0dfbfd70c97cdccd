#!/bin/bash
# Regenerates the reference frames with the openssl command line only, so the frame tests compare our codec
# against an independent implementation. Deterministic: PKCS#1 v1.5 type-1 padding and CBC with a fixed IV
# give the same bytes on every run. Usage: ./make_frames.sh (from any folder).
set -euo pipefail
cd "$(dirname "$0")"
KEY=../test_key.pem

# pad TEXT LENGTH: TEXT followed by zero bytes up to LENGTH.
pad() {
    printf '%s' "$1"
    head -c $(( $2 - ${#1} )) /dev/zero
}

# fill TEXT LENGTH: TEXT repeated and cut to LENGTH bytes.
fill() {
    local text="$1"
    while [ ${#text} -lt "$2" ]; do text="$text$1"; done
    printf '%s' "${text:0:$2}"
}

# Mode 0: type 0x0102, short fields, a payload of two length-prefixed fields ("hello", u16 4580).
{
    printf '\x02\x01'
    pad 'Ab3$xY9!qZ' 10
    pad 'pong' 16
    pad 'sess-0123456789abcdef' 32
    printf '\x05\x00hello\x02\x00\xe4\x11'
} > body0.bin
{ printf '\x00'; cat body0.bin; } > mode0.bin

# Mode 1: type 2, a full 32-character session, 185 payload bytes (body 245, the most one block carries).
{
    printf '\x02\x00'
    pad 'K9m#Qw2&rT' 10
    pad 'link' 16
    printf 'SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS'
    printf '\x03\x00abc\x00\x00'
    fill 'abcdefghij0123456789' 178
} > body1.bin
test "$(stat -c %s body1.bin)" -eq 245
# pkeyutl refuses to "sign" more than a digest's worth of raw data; rsautl does the plain private-key
# operation with PKCS#1 v1.5 type-1 padding.
openssl rsautl -sign -pkcs -inkey "$KEY" -in body1.bin -out mode1.block 2>/dev/null
{ printf '\x01'; cat mode1.block; } > mode1.bin
rm mode1.block

# Mode 2: AES-256-CBC, key and IV = PBKDF2-HMAC-SHA1(connection key, stored salt, 1025 iterations, 48 bytes);
# a payload of one 296-byte field and 40 zero bytes, so the body (398) ends inside a block.
CONNECTION_KEY='k3Y!x9#Qz@2w'
SALT='q*5;Lv~2Tz8na3'
openssl kdf -keylen 48 -kdfopt digest:SHA1 -kdfopt "pass:$CONNECTION_KEY" -kdfopt "salt:$SALT" \
    -kdfopt iter:1025 PBKDF2 | tr -d ':\n' | tr 'A-F' 'a-f' > mode2_kdf.hex
MATERIAL=$(cat mode2_kdf.hex)
{
    printf '\x02\x00'
    pad 'Zz0(=)+[{]' 10
    pad 'getindex' 16
    pad 'session-of-the-control-channel' 32
    printf '\x28\x01'
    fill 'The quick brown fox jumps over the lazy dog. ' 296
    head -c 40 /dev/zero
} > body2.bin
openssl enc -aes-256-cbc -K "${MATERIAL:0:64}" -iv "${MATERIAL:64:32}" -in body2.bin -out mode2.block
{ printf '\x02'; cat mode2.block; } > mode2.bin
rm mode2.block
