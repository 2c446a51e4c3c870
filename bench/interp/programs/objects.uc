let zone = { name: "lan", input: 1, output: 2, forward: 3, packets: 0 };
for (let i = 0; i < 5000000; i++) {
    zone.packets += zone.input + zone.forward;
    zone.input = zone.output + i % 2;
}
print(zone.packets);
