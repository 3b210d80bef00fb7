// Writes a ZIP archive as java.util.zip.ZipOutputStream does, for the
// archiver tests:  java ZipWriter.java stored|deflated ARCHIVE
// Members: readme.txt and data.bin from the current directory.
import java.io.FileOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

public class ZipWriter {
  public static void main(String[] args) throws Exception {
    boolean stored = args[0].equals("stored");
    try (ZipOutputStream out = new ZipOutputStream(new FileOutputStream(args[1]))) {
      for (String name : new String[] {"readme.txt", "data.bin"}) {
        byte[] data = Files.readAllBytes(Path.of(name));
        ZipEntry entry = new ZipEntry(name);
        if (stored) {
          CRC32 crc = new CRC32();
          crc.update(data);
          entry.setMethod(ZipEntry.STORED);
          entry.setSize(data.length);
          entry.setCompressedSize(data.length);
          entry.setCrc(crc.getValue());
        }
        out.putNextEntry(entry);
        out.write(data);
        out.closeEntry();
      }
    }
  }
}
