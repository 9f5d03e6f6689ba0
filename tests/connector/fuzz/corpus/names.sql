SELECT kuerzel AS update FROM terminart t, patient p WHERE t.x = 'a;b' -- c
