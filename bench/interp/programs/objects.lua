local zone = { name = "lan", input = 1, output = 2, forward = 3, packets = 0 }
for i = 0, 4999999 do
    zone.packets = zone.packets + zone.input + zone.forward
    zone.input = zone.output + i % 2
end
print(zone.packets)
