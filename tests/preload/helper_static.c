/* A statically linked program: prints the proxy variables it was given. */
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    const char* https = getenv("HTTPS_PROXY");
    const char* http = getenv("HTTP_PROXY");
    printf("HTTPS_PROXY=%s\nHTTP_PROXY=%s\n", https ? https : "", http ? http : "");
    return 0;
}
