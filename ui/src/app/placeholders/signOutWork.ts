// Stand-in for the sign-out check's image count, whose own work comes later.

// Editor images still being uploaded: no image store exists yet, which counts as none.
export async function countPendingImages(): Promise<number> {
  return 0;
}
