// SHA-1 and SHA-256 digests over mbedtls.
#pragma once

#include "py/obj.h"
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

#define HASHLIB_SHA1 (2)
#define HASHLIB_SHA256 (4)

typedef struct _hashlib_hash_obj_t {
    px_obj_base_t base;
    union {
        mbedtls_sha1_context sha1;
        mbedtls_sha256_context sha256;
    };
    uint8_t hash_type;
} hashlib_hash_obj_t;

extern const px_obj_type_t hashlib_hash_type;

void common_hal_hashlib_hash_init(hashlib_hash_obj_t *self, uint8_t hash_type);
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen);
size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self);
// Finishes a copy of the context, so the running hash stays open.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen);
