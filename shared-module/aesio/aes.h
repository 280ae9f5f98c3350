// AES in ECB, CBC and CTR modes over mbedtls's block cipher.  The modes
// are ours: mbedtls only encrypts and decrypts single blocks here.
#pragma once

#include "py/obj.h"
#include <mbedtls/aes.h>

#define AES_MODE_ECB (1)
#define AES_MODE_CBC (2)
#define AES_MODE_CTR (6)
#define AES_BLOCKLEN (16)

typedef struct _aesio_aes_obj_t {
    px_obj_base_t base;
    mbedtls_aes_context enc;
    mbedtls_aes_context dec;
    uint8_t iv[AES_BLOCKLEN];  // CBC chain value, or the CTR counter block
    uint8_t mode;
    px_obj_t counter;  // accepted and kept; the counter block is iv
} aesio_aes_obj_t;

extern const px_obj_type_t aesio_aes_type;

void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv, int mode, int counter);
void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length, const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, int mode);
// buf is transformed in place (the caller has copied the source into it).
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t length);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t length);
