/*
 * Computes SHA-1 or SHA-256 digests piece by piece. Init picks the algorithm and stores it in
 * hash_type, which the other functions test to choose the matching union member. Init must
 * therefore come first; updates and digests may then alternate freely.
 */
#include "shared-module/hashlib/Hash.h"

void common_hal_hashlib_hash_init(hashlib_hash_obj_t *self, uint8_t hash_type) {
    self->hash_type = hash_type;
    if (hash_type == HASHLIB_SHA1) {
        mbedtls_sha1_init(&self->sha1);
        mbedtls_sha1_starts_ret(&self->sha1);
    } else {
        // Any type other than HASHLIB_SHA1 ends up here.
        mbedtls_sha256_init(&self->sha256);
        // The 0 selects SHA-256; 1 would select SHA-224.
        mbedtls_sha256_starts_ret(&self->sha256, 0);
    }
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen) {
    if (self->hash_type == HASHLIB_SHA1) {
        mbedtls_sha1_update_ret(&self->sha1, data, datalen);
    } else {
        mbedtls_sha256_update_ret(&self->sha256, data, datalen);
    }
}

size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self) {
    return self->hash_type == HASHLIB_SHA1 ? 20 : 32;
}

void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen) {
    // A buffer that is too short is left untouched, with no error, so callers size it with
    // get_digest_size.
    if (datalen < common_hal_hashlib_hash_get_digest_size(self)) {
        return;
    }
    if (self->hash_type == HASHLIB_SHA1) {
        mbedtls_sha1_context copy;
        mbedtls_sha1_init(&copy);
        mbedtls_sha1_clone(&copy, &self->sha1);
        mbedtls_sha1_finish_ret(&copy, data);
        mbedtls_sha1_free(&copy);
    } else {
        mbedtls_sha256_context copy;
        mbedtls_sha256_init(&copy);
        mbedtls_sha256_clone(&copy, &self->sha256);
        mbedtls_sha256_finish_ret(&copy, data);
        mbedtls_sha256_free(&copy);
    }
}
