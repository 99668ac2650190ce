// A program that does nothing: the Windows file-version tests read its
// version resource (helper_versioned.rc), whose numbers tell every field
// apart.
int main()
{
    return 0;
}
