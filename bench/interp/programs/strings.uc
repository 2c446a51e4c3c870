let total = 0;
for (let round = 0; round < 10000; round++) {
    let text = "";
    for (let port = 0; port < 100; port++)
        text += "tcp dport " + port + " accept\n";
    total += length(text);
}
print(total);
