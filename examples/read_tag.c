/* Reads the EPC and the TID of the tag in a reader's field.
 * Usage: read_tag PORT      (e.g. /dev/ttyUSB0, or a simulator's pty) */
#include <ReaderLink.h>
#include <stdio.h>

static void print_words(const char *name, const uint8_t *bytes, int count)
{
    printf("%s: ", name);
    for (int i = 0; i < count; ++i)
        printf("%02X", bytes[i]);
    printf("\n");
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    int32_t handle = 0;
    uint16_t rc = CommOpen(&handle, argv[1]);
    if (rc != RL_OK) {
        fprintf(stderr, "cannot open %s: %s (0x%04X)\n", argv[1], GetResultText(rc), rc);
        CommClose(&handle);
        return 1;
    }
    /* 255: the address byte the station sends (ReaderLink.h). The first byte of
     * a read reply is not tag data. */
    uint8_t epc[1 + 2 * 6], tid[1 + 2 * 4];
    rc = Gen2Read(handle, 1, 2, 6, epc, 255);
    if (rc == RL_OK)
        rc = Gen2Read(handle, 2, 0, 4, tid, 255);
    if (rc != RL_OK) {
        fprintf(stderr, "no tag answered: %s (0x%04X)\n", GetResultText(rc), rc);
        CommClose(&handle);
        return 1;
    }
    print_words("EPC", epc + 1, 12);
    print_words("TID", tid + 1, 8);
    CommClose(&handle);
    return 0;
}
