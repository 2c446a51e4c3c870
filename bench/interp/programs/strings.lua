local total = 0
for round = 1, 10000 do
    local text = ""
    for port = 0, 99 do text = text .. "tcp dport " .. port .. " accept\n" end
    total = total + #text
end
print(total)
