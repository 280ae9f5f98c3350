/*
 * Transforms buffers in place with the mbedtls block cipher and does the chaining for CBC and CTR
 * itself. Construction initialises two key contexts, loads them through rekey and stores the mode;
 * encrypt and decrypt then choose their loop by that mode. The iv field is shared state: CBC and
 * CTR advance it, so consecutive calls continue one stream until a rekey resets it. A mode that
 * matches none of the three leaves the buffer unchanged.
 */
#include "shared-module/aesio/aes.h"
#include <cstring>

void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv) {
    mbedtls_aes_free(&self->enc);
    mbedtls_aes_free(&self->dec);
    mbedtls_aes_init(&self->enc);
    mbedtls_aes_init(&self->dec);
    // key_length is in bytes while mbedtls expects bits: 16 becomes 128.
    mbedtls_aes_setkey_enc(&self->enc, key, key_length * 8);
    mbedtls_aes_setkey_dec(&self->dec, key, key_length * 8);
    if (iv != NULL) {
        memcpy(self->iv, iv, AES_BLOCKLEN);
    } else {
        memset(self->iv, 0, AES_BLOCKLEN);
    }
}

void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv, int mode, int counter) {
    (void)counter;
    // rekey begins by freeing both contexts, so they must be initialised before it is called.
    mbedtls_aes_init(&self->enc);
    mbedtls_aes_init(&self->dec);
    common_hal_aesio_aes_rekey(self, key, key_length, iv);
    self->mode = (uint8_t)mode;
}

void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, int mode) {
    self->mode = (uint8_t)mode;
}

static void xor_block(uint8_t *dst, const uint8_t *src) {
    for (int i = 0; i < AES_BLOCKLEN; i++) {
        dst[i] ^= src[i];
    }
}

// Treats the block as one big-endian number: a last byte of 0xff turns to 0 and carries into the
// byte before it, and a block of all 0xff wraps to zero.
static void ctr_increment(uint8_t *counter) {
    for (int i = AES_BLOCKLEN - 1; i >= 0; i--) {
        if (++counter[i] != 0) {
            break;
        }
    }
}

// Every call starts a fresh key-stream block; the counter persists.
static void ctr_xcrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t length) {
    uint8_t stream[AES_BLOCKLEN];
    for (size_t off = 0; off < length; off += AES_BLOCKLEN) {
        mbedtls_aes_crypt_ecb(&self->enc, MBEDTLS_AES_ENCRYPT, self->iv, stream);
        ctr_increment(self->iv);
        // The last piece may be short: 20 bytes take 16 and then 4, and the rest of that
        // key-stream block is dropped.
        size_t n = length - off < AES_BLOCKLEN ? length - off : AES_BLOCKLEN;
        for (size_t i = 0; i < n; i++) {
            buf[off + i] ^= stream[i];
        }
    }
}

void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t length) {
    switch (self->mode) {
        case AES_MODE_ECB:
            // length is not read in this mode: exactly one block is transformed, so buf must hold
            // 16 bytes.
            mbedtls_aes_crypt_ecb(&self->enc, MBEDTLS_AES_ENCRYPT, buf, buf);
            break;
        case AES_MODE_CBC:
            // Each pass handles a full block, so length must be a multiple of 16.
            for (size_t off = 0; off < length; off += AES_BLOCKLEN) {
                xor_block(buf + off, self->iv);
                mbedtls_aes_crypt_ecb(&self->enc, MBEDTLS_AES_ENCRYPT, buf + off, buf + off);
                memcpy(self->iv, buf + off, AES_BLOCKLEN);
            }
            break;
        case AES_MODE_CTR:
            ctr_xcrypt(self, buf, length);
            break;
    }
}

void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t length) {
    switch (self->mode) {
        case AES_MODE_ECB:
            mbedtls_aes_crypt_ecb(&self->dec, MBEDTLS_AES_DECRYPT, buf, buf);
            break;
        case AES_MODE_CBC:
            for (size_t off = 0; off < length; off += AES_BLOCKLEN) {
                // the ciphertext block is the next chain value: keep it before
                // decrypting over it in place
                uint8_t cipher[AES_BLOCKLEN];
                memcpy(cipher, buf + off, AES_BLOCKLEN);
                mbedtls_aes_crypt_ecb(&self->dec, MBEDTLS_AES_DECRYPT, buf + off, buf + off);
                xor_block(buf + off, self->iv);
                memcpy(self->iv, cipher, AES_BLOCKLEN);
            }
            break;
        case AES_MODE_CTR:
            // CTR decryption is the same XOR with the same key stream, so it also runs on the
            // encryption context.
            ctr_xcrypt(self, buf, length);
            break;
    }
}
