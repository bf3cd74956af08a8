// The plug-in's entry. Serving the host arrives with the protocol layer.
int main() { return 0; }
